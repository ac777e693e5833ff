#pragma once

#include <Quarvex/Core/Properties.h>

#include <pugixml.hpp>

namespace Quarvex::BenchFixtures {

/// The tree as pugixml nodes in our XML layout: the hand-written baseline the benchmarks hold our
/// own writer against.
inline void buildPugi(const Properties &p, pugi::xml_node node)
{
    for (const auto &param : p.params()) {
        pugi::xml_node e = node.append_child("param");
        e.append_attribute("name").set_value(param.name.c_str());
        e.append_attribute("type").set_value(param.type.c_str());
        if (param.isList()) {
            for (const std::string &item : param.items)
                e.append_child("item").text().set(item.c_str());
        } else {
            e.text().set(param.text.c_str());
        }
    }
    for (const auto &[name, block] : p.subProperties()) {
        pugi::xml_node b = node.append_child("block");
        b.append_attribute("name").set_value(name.c_str());
        buildPugi(*block, b);
    }
}

}  // namespace Quarvex::BenchFixtures
