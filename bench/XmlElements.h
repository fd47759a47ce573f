// What a hand-written XML writer and ours must agree on, element order aside.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// Each child element's name and text, in name order.
inline std::vector<std::pair<std::string, std::string>> XmlElements(pugi::xml_node aParent) {
    std::vector<std::pair<std::string, std::string>> lElements;
    for (pugi::xml_node c : aParent.children())
        lElements.emplace_back(c.name(), c.child_value());
    std::sort(lElements.begin(), lElements.end());
    return lElements;
}
