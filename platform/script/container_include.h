// Includes of script pages read from the page container, under one folder of it.
#pragma once

#include <string>

#include "platform/container/container.h"
#include "platform/script/engine.h"

namespace platform::script {

// Looks an include name up as Root + "/" + name; a missing file gives nothing, so that the
// include is empty. The container must outlive every run that uses the resolver.
inline IncludeResolver IncludeFromContainer(const platform::container::Container& htdocs, std::string root = "webroot") {
  return [&htdocs, root = std::move(root)](const std::string& name) -> std::optional<std::string> {
    return htdocs.TryRead(root + "/" + name);
  };
}

}  // namespace platform::script
