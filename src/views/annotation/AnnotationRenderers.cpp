/*
 * Creates one set of overlay renderers and registers the same objects with each view of the
 * display, so a change of data or visibility made once applies to all views. bind() chooses what
 * is drawn, setVisibility() where, and detach() ends the links to the display and the tool
 * settings.
 */
#include "views/annotation/AnnotationRenderers.h"

#include "views/annotation/GeometricAnnotationRenderers.h"
#include "views/annotation/ToolDisplayState.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/Isolines.h>

#include <initializer_list>

namespace Quarvex {

AnnotationRenderers::AnnotationRenderers(GUI::RadiologyDisplay &display,
                                         const ToolDisplayState *toolDisplay, bool showContours)
    : m_isolines(std::make_unique<GlIsolineRenderer>())
    , m_landmarks(
          std::make_unique<GlLandmarks>(toolDisplay ? &toolDisplay->landmarkDisplay() : nullptr))
    , m_boundingBoxes(std::make_unique<GlBoundingBoxes>())
    , m_lineMeasurements(
          std::make_unique<GlLineMeasurements>(toolDisplay ? &toolDisplay->lineDisplay() : nullptr))
{
    m_isolines->setThicknessPx(4.0);
    m_isolines->setVisible(showContours);
    // The views receive raw pointers while the unique_ptr members keep ownership. The repaint
    // connections that follow cover the three geometric renderers, not the outlines.
    for (const auto &v : display.views())
        for (GlObject *o :
             std::initializer_list<GlObject *>{m_isolines.get(), m_landmarks.get(),
                                               m_boundingBoxes.get(), m_lineMeasurements.get()})
            v->glView().addObject(o);
    // The renderers follow the dataset's edits; whoever makes one, the views show it.
    for (GlObject *o : std::initializer_list<GlObject *>{m_landmarks.get(), m_boundingBoxes.get(),
                                                         m_lineMeasurements.get()})
        o->signalChanged.connect(this, [&display] { display.update(); });
}

AnnotationRenderers::~AnnotationRenderers() = default;

void AnnotationRenderers::bind(DataSet *dataSet, SharedImageSet *labelMap)
{
    // Outlines need both arguments: a label map passed without a dataset is ignored and the
    // outlines are cleared.
    if (dataSet && labelMap) {
        m_isolines->setLabelMap(labelMap->get());
        // A label map that has no label component yet gets one here, so binding can add to the
        // map.
        m_isolines->setLabelDataComponent(
            labelMap->components().getOrCreate<LabelDataComponent>(labelMap));
    } else {
        m_isolines->setLabelMap(nullptr);
        m_isolines->setLabelDataComponent(nullptr);
    }
    // Outside the branch on purpose: a dataset without a label map still shows its geometry, and
    // null passes through to unbind.
    m_landmarks->setData(dataSet);
    m_boundingBoxes->setData(dataSet);
    m_lineMeasurements->setData(dataSet);
}

void AnnotationRenderers::setVisibility(bool geometric2D, bool geometric3D, bool outlines)
{
    for (GlGeometricAnnotations *r : std::initializer_list<GlGeometricAnnotations *>{
             m_landmarks.get(), m_boundingBoxes.get(), m_lineMeasurements.get()}) {
        r->setVisibleIn2D(geometric2D);
        r->setVisibleIn3D(geometric3D);
    }
    m_isolines->setVisible(outlines);
}

void AnnotationRenderers::detach()
{
    // Drops the connections whose lambda holds a reference to the display, so later edits no
    // longer reach it. The landmark and line renderers then give up their pointers into the tool
    // display state; the boxes were created without one.
    SignalReceiver::disconnectAll();
    m_landmarks->setSettings(nullptr);
    m_lineMeasurements->setSettings(nullptr);
}

}  // namespace Quarvex
