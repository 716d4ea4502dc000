// Feeds arbitrary bytes to the configuration loader's parse-and-merge step.
//
// Beyond not crashing, it checks what the program relies on: every default key survives any
// file, the readers accept any tree, and a saved tree loads back as exactly itself (values
// and member order), so a save never changes the configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/config_store.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto& defaults = shell::DEFAULT_CONFIG();

    shell::ConfigTree tree = defaults;
    const bool merged = shell::merge_config_text(tree, bytes);
    check(tree.is_object());
    if (!merged) check(tree == defaults);
    for (const auto& [key, value] : defaults.items()) check(tree.contains(key));

    (void)shell::config_string(tree, {"rig", "model"}, "");
    (void)shell::config_int(tree, {"autocq", "interval_sec"}, 10);
    (void)shell::config_int(tree, {"windows", "main", "x"}, 0);
    (void)shell::config_bool(tree, {"backup", "on_exit"}, true);

    const std::string saved = shell::serialise_config(tree);
    shell::ConfigTree reloaded = defaults;
    check(shell::merge_config_text(reloaded, saved));
    check(reloaded == tree);
    return 0;
}
