// The link walk of the name lookup (link_walk.h) and its link rule.
#include "dos/link_walk.h"

#include <cstdint>
#include <vector>

#include "dos/host_calls.h"

namespace flbanner::dos::names {
namespace {

using platform::EntryInfo;
using platform::HostOutcome;
using platform::HostStatus;
using namespace host_calls;

// As many links as the kernel follows in one name before it says ELOOP.
constexpr int kMostLinks = 40;

// Whether the protected-links rule lets the walk follow this link in the open folder: the link
// is owned by the user running the program, by root, or by the owner of the folder.
bool mayFollowLink(const Dir& folder, const EntryInfo& link) {
  EntryInfo holder;
  if (failureOf(retried([&] { return os().describeAt(folder.handle, "", true, holder); })) != 0) {
    return false;
  }
  const std::uint32_t user = os().currentUser();
  return link.owner == user || link.owner == platform::Host::kSuperUser ||
         link.owner == holder.owner;
}

}  // namespace

bool judgesLinks(LinkRule links, bool last) {
  return links == LinkRule::protectedToTheFile || (links == LinkRule::protectedOnTheWay && !last);
}

bool mayFollow(const Dir& folder, const std::string& name) {
  EntryInfo link;
  if (failureOf(retried([&] { return os().describeAt(folder.handle, name, false, link); })) != 0) {
    return false;
  }
  return mayFollowLink(folder, link);
}

std::optional<Dir> LinkWalk::failedWith(int code) {
  failure = code;
  return std::nullopt;
}

std::optional<std::pair<Dir, std::string>> LinkWalk::target(const Dir& folder,
                                                            const std::string& name) {
  const std::string shown = joinPath(folder.path, name);
  if (++links > kMostLinks) {
    failure = failure::kPathNotFound;
    return std::nullopt;
  }
  std::string held;
  EntryInfo link;
  const HostStatus read = retried([&] { return os().readLinkAt(folder.handle, name, held, link); });
  const bool judged = read.ok()
                          ? mayFollowLink(folder, link)
                          : read.outcome != HostOutcome::unsupported || mayFollow(folder, name);
  if (guarded && !judged) {
    failure = failure::kAccessDenied;
    untrustedLink = shown;
    return std::nullopt;
  }
  if (read.outcome == HostOutcome::unsupported) return std::nullopt;
  if (!read.ok()) {
    failure = failureOf(read);
    return std::nullopt;
  }
  std::optional<Dir> at = folder;
  if (!held.empty() && held.front() == '/') at = cache.folderByPath("/", failure);
  std::vector<std::string> parts = splitHostPath(held);
  std::erase(parts, ".");
  std::string last = parts.empty() ? "." : parts.back();
  if (!parts.empty()) parts.pop_back();
  for (const std::string& part : parts) {
    if (!at) return std::nullopt;
    at = into(*at, part);
  }
  if (!at) return std::nullopt;
  return std::pair{*at, std::move(last)};
}

std::optional<Dir> LinkWalk::into(const Dir& folder, const std::string& name) {
  platform::FolderHandle handle;
  const HostStatus opened = retried([&] { return os().openFolderAt(folder.handle, name, handle); });
  const std::string path = name == ".." ? folder.path + "/.." : joinPath(folder.path, name);
  if (opened.ok()) return cache.keep(handle, path);
  if (opened.outcome != HostOutcome::isLink) return failedWith(failureOf(opened));
  const std::optional<std::pair<Dir, std::string>> to = target(folder, name);
  if (to) return into(to->first, to->second);
  if (failure != 0) return std::nullopt;
  // A host that cannot read a link follows it itself, by the link's path.
  return cache.folderByPath(path, failure);
}

}  // namespace flbanner::dos::names
