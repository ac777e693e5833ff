#pragma once

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Seg/Contour.h>

#include <QString>
#include <QStringList>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quarvex {

class GlLine;

/// The kinds of contour the contour tool offers for the loaded image (six on 2D images, four
/// on volumes), the chosen one, and the shape each kind is drawn with. GUI thread only.
class ContourKinds
{
public:
    /// `kind` is the tool's stored choice, an index into list(); it must outlive this object.
    explicit ContourKinds(Parameter<int> &kind);

    const QStringList &list() const { return m_kinds; }
    /// The chosen kind's name, or an empty text.
    QString current() const;
    static bool isClosed(const QString &kind);
    /// Row of a stored kind in list().
    int indexOfType(Seg::Contour::Type type) const;
    /// The kinds of a 2D image or of a volume; "Closed Spline" is chosen.
    void offer(bool volume);
    /// The shape of a contour of the kind (the chosen one for an empty name) through `points`
    /// (a loop starts empty), drawn selected; null for an unknown kind.
    std::shared_ptr<GlLine> makeShape(const std::vector<Eigen::Vector3d> &points,
                                      const QString &kindName) const;

    /// The kinds offered changed.
    Signal<> signalChanged;

private:
    Parameter<int> &m_kind;
    QStringList m_kinds;
};

}  // namespace Quarvex
