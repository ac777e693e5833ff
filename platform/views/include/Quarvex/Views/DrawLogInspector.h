#pragma once

#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/View.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// Read access to a recorded draw log for tests: passes by view name, items by tag or kind,
/// texts, and the colour a recorded image shows at a view pixel.
class DrawLogInspector
{
public:
    explicit DrawLogInspector(const GL::DrawLog &log)
        : m_log(log)
    {
    }

    const GL::DrawPass *pass(const std::string &viewName) const
    {
        for (const auto &p : m_log.passes())
            if (p.viewName == viewName)
                return &p;
        return nullptr;
    }
    std::vector<std::string> viewNames() const
    {
        std::vector<std::string> out;
        for (const auto &p : m_log.passes())
            out.push_back(p.viewName);
        return out;
    }
    std::vector<const GL::DrawItem *> items(const std::string &viewName,
                                            const std::string &tag = {}) const
    {
        std::vector<const GL::DrawItem *> out;
        if (const auto *p = pass(viewName))
            for (const auto &item : p->items)
                if (tag.empty() || item.tag == tag)
                    out.push_back(&item);
        return out;
    }
    std::vector<const GL::DrawItem *> itemsOfKind(const std::string &viewName,
                                                  GL::PrimitiveKind kind) const
    {
        std::vector<const GL::DrawItem *> out;
        for (const auto *item : items(viewName))
            if (item->kind == kind)
                out.push_back(item);
        return out;
    }
    std::vector<std::string> texts(const std::string &viewName) const
    {
        std::vector<std::string> out;
        for (const auto *item : itemsOfKind(viewName, GL::PrimitiveKind::Text))
            out.push_back(item->text);
        return out;
    }
    bool hasText(const std::string &viewName, const std::string &text) const
    {
        const auto t = texts(viewName);
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    /// The resliced plane ("slice" image) of a view, or a null image.
    QImage sliceImage(const std::string &viewName) const
    {
        for (const auto *item : items(viewName, "slice"))
            return item->image;
        return {};
    }
    /// The premultiplied ARGB the slice view shows at view pixel (x, y): its slice images with
    /// the label layers recorded among them, each over the ones before; 0 when none.
    QRgb slicePixel(const std::string &viewName, int x, int y) const
    {
        QRgb out = 0;
        for (const GL::DrawItem *item : items(viewName)) {
            QRgb c = 0;
            if (item->tag == "slice" && item->kind == GL::PrimitiveKind::Image) {
                if (!item->image.rect().contains(x, y))
                    continue;
                c = item->image.pixel(x, y);
            } else if (item->kind == GL::PrimitiveKind::LabelMap && item->labels) {
                c = item->labels->colorAt(x, y);
            } else {
                continue;
            }
            out = over(c, out);
        }
        return out;
    }

private:
    /// Premultiplied `src` over `dst`, rounded as the renderers do.
    static QRgb over(QRgb src, QRgb dst)
    {
        const int k = 255 - qAlpha(src);
        const auto ch = [&](int shift) {
            const int d = int((dst >> shift) & 0xffu) * k;
            return uint32_t(int((src >> shift) & 0xffu) + ((d + (d >> 8) + 128) >> 8));
        };
        return (ch(24) << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
    }

    const GL::DrawLog &m_log;
};

/// What `view` draws, recorded as one pass named after the view.
inline GL::DrawLog recordView(const GUI::View &view)
{
    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewName = view.name();
    {
        GL::RecordingBackend backend(pass);
        GL::BackendScope scope(backend);
        view.draw();
    }
    return log;
}

}  // namespace Quarvex::Testing
