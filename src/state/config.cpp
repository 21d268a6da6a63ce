#include "state/config.hpp"

#include <initializer_list>

#include "common/quoted_text.hpp"
#include "state/whole_file.hpp"
#include "state/yaml.hpp"

namespace hostprep::state {

namespace {

using yaml::Node;
using yaml::NodeKind;

std::string keyPath(std::string_view group, std::string_view key) {
    return std::string(group) + "." + std::string(key);
}

std::string inList(std::string_view path) {
    return "in the list " + quoteText(path);
}

// `version`: a bare number; a quoted one, a word or a boolean is refused.
Result<void> readVersion(const Node* value, double& out) {
    if (value == nullptr || value->Kind == NodeKind::Null) {
        return {};
    }
    std::optional<double> number;
    if (value->Kind == NodeKind::Scalar && value->Style == yaml::ScalarStyle::Plain) {
        number = yaml::parseNumber(value->Text);
    }
    if (!number) {
        return yaml::cannotRead(*value, "as a number", yaml::forKey("version"));
    }
    out = *number;
    return {};
}

// The items of the list under `path`, null items dropped; nothing when the value is null.
Result<std::vector<const Node*>> listItems(const Node* value, std::string_view path) {
    std::vector<const Node*> items;
    if (value == nullptr || value->Kind == NodeKind::Null) {
        return items;
    }
    if (value->Kind != NodeKind::Sequence) {
        return yaml::cannotRead(*value, "as a list", yaml::forKey(path));
    }
    for (const auto& item : value->Items) {
        if (item->Kind != NodeKind::Null) {
            items.push_back(item.get());
        }
    }
    return items;
}

Result<void> readTextList(const Node& group, std::string_view path, std::string_view key,
                          std::vector<std::string>& out) {
    auto items = listItems(yaml::findValue(group, key), path);
    if (!items) {
        return items.error();
    }
    for (const Node* item : *items) {
        if (item->Kind != NodeKind::Scalar) {
            return yaml::cannotRead(*item, "as text", inList(path));
        }
        out.push_back(item->Text);
    }
    return {};
}

Result<void> readOverrideList(const Node& group, std::vector<OverridePair>& out) {
    const std::string path = keyPath("rpm_packages", "override");
    auto items = listItems(yaml::findValue(group, "override"), path);
    if (!items) {
        return items.error();
    }
    for (const Node* item : *items) {
        if (item->Kind != NodeKind::Mapping) {
            return yaml::cannotRead(*item, "as a from/to pair", inList(path));
        }
        OverridePair pair;
        if (auto from = yaml::readText(yaml::findValue(*item, "from"), yaml::forKey(path + ".from"), pair.From); !from) {
            return from;
        }
        if (auto to = yaml::readText(yaml::findValue(*item, "to"), yaml::forKey(path + ".to"), pair.To); !to) {
            return to;
        }
        out.push_back(std::move(pair));
    }
    return {};
}

struct ListField {
    std::string_view Key;
    std::vector<std::string>* Target;
};

// Reads the group `group` of `root`, a mapping, and the text lists named in `fields` from it.
// `group` is handed back for any further keys, or nullptr when the group is missing or null.
Result<const Node*> readGroupLists(const Node& root, std::string_view group, std::initializer_list<ListField> fields) {
    auto mapping = yaml::readMapping(yaml::findValue(root, group), yaml::forKey(group));
    if (!mapping || *mapping == nullptr) {
        return mapping;
    }
    for (const ListField& field : fields) {
        if (auto read = readTextList(**mapping, keyPath(group, field.Key), field.Key, *field.Target); !read) {
            return read.error();
        }
    }
    return mapping;
}

Result<void> readGroups(const Node& root, Config& config) {
    auto repositories = readGroupLists(root, "rpm_repositories",
                                       {{"add", &config.RpmRepositories.Add}, {"remove", &config.RpmRepositories.Remove}});
    if (!repositories) {
        return repositories.error();
    }
    auto packages = readGroupLists(
        root, "rpm_packages", {{"install", &config.RpmPackages.Install}, {"uninstall", &config.RpmPackages.Uninstall}});
    if (!packages) {
        return packages.error();
    }
    if (*packages != nullptr) {
        if (auto overrides = readOverrideList(**packages, config.RpmPackages.Override); !overrides) {
            return overrides;
        }
    }
    auto units = readGroupLists(root, "systemd_units",
                                {{"enable", &config.SystemdUnits.Enable}, {"disable", &config.SystemdUnits.Disable}});
    if (!units) {
        return units.error();
    }
    auto images = readGroupLists(root, "docker_images", {{"pull", &config.DockerImages.Pull}});
    if (!images) {
        return images.error();
    }
    return {};
}

}  // namespace

Result<Config> parseConfig(std::string_view text) {
    auto document = yaml::parseDocument(text);
    if (!document) {
        return document.error();
    }
    Config config;
    auto root = yaml::readMapping(&*document, "for the document");
    if (!root) {
        return root.error();
    }
    if (*root == nullptr) {
        return config;
    }
    if (auto variant = yaml::readText(yaml::findValue(**root, "variant"), yaml::forKey("variant"), config.Variant);
        !variant) {
        return variant.error();
    }
    if (auto version = readVersion(yaml::findValue(**root, "version"), config.Version); !version) {
        return version.error();
    }
    if (auto groups = readGroups(**root, config); !groups) {
        return groups.error();
    }
    return config;
}

Result<Config> readConfig(const std::string& path) {
    auto text = readWholeFile(path);
    if (!text) {
        return text.error();
    }
    return parseConfig(*text);
}

}  // namespace hostprep::state
