#pragma once

#include <Quarvex/Core/Properties.h>

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace Quarvex::BenchFixtures {

/// The tree as pugixml nodes in our XML layout: the hand-written baseline the benchmarks hold our
/// own writer against.
inline void buildPugi(const Properties &p, pugi::xml_node node)
{
    for (const auto &param : p.params()) {
        pugi::xml_node e = node.append_child("param");
        e.append_attribute("name").set_value(param.name().data(), param.name().size());
        e.append_attribute("type").set_value(param.type().data(), param.type().size());
        if (param.isList()) {
            for (const std::string &item : param.items())
                e.append_child("item").text().set(item.c_str());
        } else {
            e.text().set(param.text().data(), param.text().size());
        }
    }
    for (const auto &[name, block] : p.subProperties()) {
        pugi::xml_node b = node.append_child("block");
        b.append_attribute("name").set_value(name.c_str());
        buildPugi(*block, b);
    }
}

/// One entry of the tree as the hand-written pugixml reader sees it.
struct PugiRecord
{
    std::string name, type, text;
};

/// The hand-written baseline reader: flattens every param and block below `root` into records.
inline void collectPugiRecords(pugi::xml_node root, std::vector<PugiRecord> &records)
{
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            if (std::strcmp(c.name(), "block") == 0) {
                records.push_back({c.attribute("name").value(), "block", ""});
                stack.push_back(c);
            } else {
                records.push_back(
                    {c.attribute("name").value(), c.attribute("type").value(), c.child_value()});
            }
        }
    }
}

}  // namespace Quarvex::BenchFixtures
