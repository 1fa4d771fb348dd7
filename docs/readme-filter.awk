# Doxygen's input filter for the README, its main page. Each heading below the title gets the
# anchor the repository's web view gives it (lower case, punctuation dropped, spaces as
# hyphens), so the README's own links and the reference's links into it resolve. Links to the
# repository's other files point at them from build/docs/html, where the page lands.
/^```/ { fenced = !fenced }
fenced { print; next }
/^##+ / {
    slug = tolower($0)
    sub(/^#+ /, "", slug)
    gsub(/[^a-z0-9 _-]/, "", slug)
    gsub(/ /, "-", slug)
    print $0 " {#" slug "}"
    next
}
{
    line = $0
    # "file:line" in the text is no address.
    gsub(/file:[A-Za-z0-9]/, "%&", line)
    out = ""
    # [text](path) with a path inside the repository: Doxygen would take a Markdown file as a
    # page of its own, so the link becomes plain HTML.
    while (match(line, /\[[^]]*\]\([^)#:][^):]*\)/)) {
        link = substr(line, RSTART, RLENGTH)
        split(link, part, /\]\(/)
        text = substr(part[1], 2)
        path = substr(part[2], 1, length(part[2]) - 1)
        out = out substr(line, 1, RSTART - 1) "<a href=\"../../../" path "\">" text "</a>"
        line = substr(line, RSTART + RLENGTH)
    }
    print out line
}
