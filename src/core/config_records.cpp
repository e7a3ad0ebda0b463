/*
 * Gives ProvidersSection its two starting states. The default names "openai" and holds one
 * "openai" table that sets only the model. `empty()` keeps that name but clears the entries.
 */
#include "core/config_records.hpp"

namespace talvoren::core {

ProvidersSection::ProvidersSection() : default_name(default_provider_default()) {
  entries.emplace("openai",
                  TomlValue(TomlValue::Table{{"model", TomlValue(default_agent_model())}}));
}

ProvidersSection ProvidersSection::empty() {
  ProvidersSection section;
  section.entries.clear();
  return section;
}

}  // namespace talvoren::core
