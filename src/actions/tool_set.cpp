#include "actions/tool_set.hpp"

namespace hostprep::actions {

// dnf 5 refuses -v (it has no extra verbosity to ask for), knows update only through an alias
// that an admin may remove, and has no --set-enabled or --set-disabled: config-manager's setopt
// writes an override file instead, into a folder that a fresh host may not have yet.

Command enableRepositoryCommand(ToolSet tools, const std::string& name) {
    if (tools == ToolSet::RpmOstree) {
        return Command("ostree", {"remote", "add", name});
    }
    if (tools == ToolSet::Dnf5) {
        return Command("dnf", {"-y", "config-manager", "setopt", name + ".enabled=1", "--create-missing-dir"});
    }
    return Command("dnf", {"-y", "config-manager", "--set-enabled", name});
}

Command disableRepositoryCommand(ToolSet tools, const std::string& name) {
    if (tools == ToolSet::RpmOstree) {
        return Command("ostree", {"remote", "delete", "--if-exists", name});
    }
    if (tools == ToolSet::Dnf5) {
        return Command("dnf", {"-y", "config-manager", "setopt", name + ".enabled=0", "--create-missing-dir"});
    }
    return Command("dnf", {"-y", "config-manager", "--set-disabled", name});
}

Command updateCommand(ToolSet tools) {
    if (tools == ToolSet::RpmOstree) {
        return Command("rpm-ostree", {"update"});
    }
    if (tools == ToolSet::Dnf5) {
        return Command("dnf", {"-y", "upgrade"});
    }
    return Command("dnf", {"-y", "-v", "update"});
}

Command overrideCommand(ToolSet tools, state::OverridePair pair) {
    if (tools == ToolSet::RpmOstree) {
        Command command("rpm-ostree", {"override", "remove"});
        command.staged().removes(std::string(pair.From)).arg("--install").installs(std::string(pair.To));
        return command;
    }
    // Both dnf flavours swap alike.
    Command command("dnf", {"-y", "swap"});
    command.removes(std::string(pair.From)).installs(std::string(pair.To));
    return command;
}

Command installCommand(ToolSet tools) {
    if (tools == ToolSet::RpmOstree) {
        Command command("rpm-ostree", {"install", "--idempotent"});
        command.staged();
        return command;
    }
    if (tools == ToolSet::Dnf5) {
        return Command("dnf", {"-y", "install"});
    }
    return Command("dnf", {"-y", "-v", "install"});
}

Command uninstallCommand(ToolSet tools) {
    if (tools == ToolSet::RpmOstree) {
        Command command("rpm-ostree", {"override", "remove"});
        command.staged();
        return command;
    }
    if (tools == ToolSet::Dnf5) {
        return Command("dnf", {"-y", "remove"});
    }
    return Command("dnf", {"-y", "-v", "remove"});
}

}  // namespace hostprep::actions
