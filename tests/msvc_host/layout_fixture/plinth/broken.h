// Interfaces that break the layout rule, for the layout check's own test: the check must
// refuse IBrokenTimer (a virtual destructor) and IOverloaded (an overloaded operation), and
// pass ISound.
#pragma once

#include <cstdint>

namespace Plinth {

class IObject {
public:
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

protected:
    ~IObject() = default;
};

class IBrokenTimer : public IObject {
public:
    virtual ~IBrokenTimer() = default;
    virtual std::uint32_t getElapsed() = 0;
    virtual void start() = 0;
};

class IOverloaded : public IObject {
public:
    virtual void put(int value) = 0;
    virtual void put(const char* text) = 0;
    virtual void after() = 0;
};

class ISound : public IObject {
public:
    virtual void play(int level) = 0;
};

} // namespace Plinth
