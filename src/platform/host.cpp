#include "platform/host.h"

namespace flbanner::platform {
namespace {

Host* gReplacement = nullptr;

}  // namespace

Host& host() { return gReplacement != nullptr ? *gReplacement : nativeHost(); }

void useHost(Host* replacement) { gReplacement = replacement; }

}  // namespace flbanner::platform
