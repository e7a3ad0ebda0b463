/*
 * Fixes the base directory once at construction; both accessors only read it.
 */
#include "profile/config_resolver.hpp"

#include "support/dirs.hpp"

namespace talvoren::profile {

ConfigResolver::ConfigResolver()
    : base_dir_(support::home_dir().value_or(std::filesystem::path("/root")) / ".talvoren") {}

}  // namespace talvoren::profile
