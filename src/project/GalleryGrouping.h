#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

/// The tree that splits a grid gallery into titled sections: nodes carry a title and children
/// (shown depth first, each level indented further), leaves carry the elements of one section.
/// Children that are neither are skipped.
namespace GalleryGrouping {

struct INode
{
    virtual ~INode() = default;
};

struct Node : INode
{
    std::string name;  // UTF-8 section title
    std::vector<std::shared_ptr<INode>> children;
};

template <class T> struct Leaf : INode
{
    std::vector<T *> elements;
};

}  // namespace GalleryGrouping

}  // namespace Quarvex
