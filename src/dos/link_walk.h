// The walk through symbolic links, by descriptors: this program reads each link it meets and
// follows it itself, one component at a time from an open folder, judging the link by the
// protected-links rule (LinkRule, dos_names.h) against the folder it stands in. Internal to the
// name lookup.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "dos/dos_names.h"
#include "dos/folder_cache.h"

namespace flbanner::dos::names {

// Whether links met at this component are judged by the protected-links rule.
bool judgesLinks(LinkRule links, bool last);

// Whether the protected-links rule lets the walk follow the link at `name` in the open folder
// now (a look ahead: LinkWalk judges the link it reads).
bool mayFollow(const Dir& folder, const std::string& name);

struct LinkWalk {
  LinkWalk(FolderCache& folders, bool judged) : cache(folders), guarded(judged) {}

  FolderCache& cache;
  bool guarded = false;  // every link met is judged by the rule
  int links = 0;
  int failure = 0;
  std::string untrustedLink;  // with failure 5: the link it would not follow

  // Where the link at `name` in `folder` leads: the folder that holds its target's last
  // component, and that component ("." when the target names a folder alone). Nothing with
  // `failure` set when it leads nowhere or may not be followed, and nothing without a failure
  // when the host cannot read links (the caller then lets the host follow this one).
  std::optional<std::pair<Dir, std::string>> target(const Dir& folder, const std::string& name);

  // The folder at `name` in `folder`, never through a link the rule forbids.
  std::optional<Dir> into(const Dir& folder, const std::string& name);

 private:
  std::optional<Dir> failedWith(int code);
};

}  // namespace flbanner::dos::names
