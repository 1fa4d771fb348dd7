"""Reading plinth_bench's JSON output (Google Benchmark), shared by the table and the plot.

Benchmark names are <group>/<impl>[/<part>...]. A part is either key:value (threads:8,
producers:4) or a plain word (real_time, an input class such as emoji, a size such as 1MiB).
Results are matched by group, impl and parts, never by position, so benchmarks that a run
does not have are simply absent.
"""
import json
import statistics


class Result:
    """One benchmark: its name split up, the rate of each repetition and their median."""

    def __init__(self, name):
        parts = name.split("/")
        self.name = name
        self.group = parts[0]
        self.impl = parts[1] if len(parts) > 1 else ""
        self.params = {}
        self.words = []
        for part in parts[2:]:
            if ":" in part:
                key, value = part.split(":", 1)
                self.params[key] = value
            else:
                self.words.append(part)
        self.rates = {}  # repetition index -> rate
        self.median = None
        self.unit = ""
        self.counters = {}
        self.error = None

    @property
    def suffix(self):
        return "/".join(self.name.split("/")[2:])

    def count(self):
        """The number of producers or threads, when the name gives one."""
        for key in ("producers", "threads"):
            if key in self.params:
                return int(self.params[key])
        return None


def rate_of(row):
    if "items_per_second" in row:
        return row["items_per_second"], "items/s"
    if "bytes_per_second" in row:
        return row["bytes_per_second"], "B/s"
    return None, ""


def load(path):
    """Returns (results by name in the run's order, context, repetitions)."""
    with open(path) as file:
        data = json.load(file)
    results = {}
    medians = {}
    for row in data.get("benchmarks", []):
        name = row.get("run_name", row["name"])
        result = results.setdefault(name, Result(name))
        if row.get("error_occurred"):
            result.error = row.get("error_message", "error")
            continue
        rate, unit = rate_of(row)
        if row.get("run_type") == "aggregate":
            if row.get("aggregate_name") == "median" and rate is not None:
                medians[name] = rate
                result.unit = unit
            continue
        if rate is None:
            continue
        result.rates[row.get("repetition_index", len(result.rates))] = rate
        result.unit = unit
        for key in ("allocs_per_task", "allocs_per_record"):
            if key in row:
                result.counters.setdefault(key, []).append(row[key])
    for name, result in results.items():
        if result.rates:
            result.median = statistics.median(result.rates.values())
        elif name in medians:
            result.median = medians[name]
    # In registration order, whatever order an interleaved run took.
    order = {}
    for row in data.get("benchmarks", []):
        name = row.get("run_name", row["name"])
        order.setdefault(name, (row.get("family_index", 0), row.get("per_family_instance_index", 0)))
    results = dict(sorted(results.items(), key=lambda item: order[item[0]]))
    repetitions = max((len(r.rates) for r in results.values()), default=0)
    return results, data.get("context", {}), repetitions


def find(results, group, impl, count=None, words=()):
    """The result of `impl` in `group` with that producer or thread count and those words."""
    for result in results.values():
        if result.group != group or result.impl != impl:
            continue
        if count is not None and result.count() != count:
            continue
        if any(word not in result.words for word in words):
            continue
        if result.median is None:
            continue
        return result
    return None


def ratios(ours, peer):
    """(median ratio, worst per-repetition ratio): repetition i against repetition i."""
    median = ours.median / peer.median
    paired = [ours.rates[i] / peer.rates[i] for i in ours.rates if i in peer.rates]
    return median, (min(paired) if paired else None), len(paired)


def human(value, unit):
    for scale, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= scale:
            return f"{value / scale:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"
