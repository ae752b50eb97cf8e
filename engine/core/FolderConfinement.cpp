// Following symbolic links through a path and checking that it stays in a folder.
#include "engine/core/FolderConfinement.h"

#include <deque>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace halvek {

namespace {
// Puts the components of `path`, root dropped, ahead of the parts still to walk, in their own
// order: with [c] left, "a/b" gives [a, b, c].
void pushFront(std::deque<fs::path>& parts, const fs::path& path) {
    std::deque<fs::path> front;
    for (const fs::path& part : path.relative_path()) front.push_back(part);
    parts.insert(parts.begin(), front.begin(), front.end());
}
} // namespace

fs::path followEveryLink(const fs::path& path) {
    constexpr int kMaxLinks = 40;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return {};
    std::deque<fs::path> rest;
    pushFront(rest, absolute);
    fs::path resolved = absolute.root_path();
    int links = 0;
    // `resolved` never holds a link, so ".." can safely take its parent; at the root it stays the
    // root.
    while (!rest.empty()) {
        const fs::path part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path candidate = resolved / part;
        // A part that cannot be queried, such as a missing one, counts as no link and is kept as
        // written.
        if (!fs::is_symlink(fs::symlink_status(candidate, ec))) {
            resolved = candidate;
            continue;
        }
        if (++links > kMaxLinks) return {};
        const fs::path link = fs::read_symlink(candidate, ec);
        if (ec) return {};
        pushFront(rest, link);
        // An absolute target restarts from its root; a relative one goes on from the folder that
        // held the link.
        if (link.is_absolute()) resolved = link.root_path();
    }
    return resolved;
}

bool liesBelow(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        // A trailing separator of the folder is an empty last component.
        if (f->empty() && std::next(f) == folder.end()) break;
        if (p == path.end() || *f != *p) return false;
    }
    // Equal paths fail here: "/a/b" holds "/a/b/c" but neither "/a/b" nor "/a/bc".
    return p != path.end();
}

void requireTargetInside(const fs::path& folder, const fs::path& target) {
    const fs::path root = followEveryLink(folder);
    const fs::path resolved = followEveryLink(target);
    // An empty result means the path could not be made absolute or looped, so the write is
    // refused.
    if (root.empty() || resolved.empty() || !liesBelow(root, resolved)) {
        throw std::runtime_error("Not written: " + target.string() + " leads outside " + folder.string());
    }
}

} // namespace halvek
