# The module list and the allowed dependencies between modules, kept in this one place.
#
# The build (CMakeLists.txt, src/, tests/), the configure-time tier check (AppModules.cmake) and
# the "layering" test (CheckLayering.cmake) all read this file; it sets variables only, so that a
# `cmake -P` script can include it too. docs/architecture.md repeats APP_AREAS and the APP_DEPS_
# entries for newcomers; the "layering" test fails until it says what this file says.

# Platform modules (platform/<module>/), in dependency order. A module that links Qt5::Widgets
# must be named in QVX_WIDGET_MODULES; every other platform module is a logic module, and the
# configure step fails when Qt5::Widgets reaches one of them. Test support is outside the rule.
set(QVX_PLATFORM_MODULES
    core data algorithm imaging io dicom reg views gpu seg gl net qt ml python framework dicomgui
    hostshell testing)
set(QVX_WIDGET_MODULES gl qt dicomgui hostshell)
set(QVX_TEST_SUPPORT_MODULES testing)

# Application areas (src/<area>/), in module order: an area builds on areas before it only.
# Each area has a logic tier, target app_<area> in src/<area>/ (Qt Core and Gui at most), and may
# have a widget tier, target app_<area>_ui in src/<area>/ui/, which builds on the logic tier. The
# shell comes last: it hosts every page and tool. Nested folders name their target with
# underscores (src/views/annotation/ui -> app_views_annotation_ui).
set(APP_AREAS
    common
    network
    dataset
    io
    project
    project_format
    views/annotation
    tools/framework
    views/database
    tools/pointer
    tools/labelmap
    tools/contour
    tools/geometric
    tools/propagation
    ml
    experiments
    export
    settings
    app)
# The host-application plug-in links the finished libTessmark; no area includes it.
set(APP_PLUGIN_AREA plugin)

# What each area may include besides itself (and, transitively, what those areas may include).
# Every entry points to an area earlier in APP_AREAS. The widget tier of an area may include the
# logic and widget tiers of the areas its logic tier may include; a logic tier never includes a
# widget tier.
set(APP_DEPS_common "")
set(APP_DEPS_network common)
set(APP_DEPS_dataset common)
set(APP_DEPS_io dataset network)
set(APP_DEPS_project io)
set(APP_DEPS_project_format project)
set(APP_DEPS_views/annotation project)
set(APP_DEPS_tools/framework project views/annotation)
set(APP_DEPS_views/database project)
set(APP_DEPS_tools/pointer tools/framework views/annotation views/database)
set(APP_DEPS_tools/labelmap tools/framework views/annotation)
set(APP_DEPS_tools/contour tools/framework views/annotation)
set(APP_DEPS_tools/geometric tools/framework views/annotation)
set(APP_DEPS_tools/propagation tools/framework views/annotation tools/labelmap)
set(APP_DEPS_ml project_format tools/framework views/database)
set(APP_DEPS_experiments ml views/database)
set(APP_DEPS_export project_format views/database)
set(APP_DEPS_settings project_format tools/framework ml)
set(APP_DEPS_app
    project_format views/annotation views/database tools/labelmap tools/contour tools/geometric
    tools/propagation ml experiments export settings)
set(APP_DEPS_plugin ${APP_AREAS})

# Edges that still point up, each with the work that removes it. The layering test accepts
# exactly these and fails on any other upward edge. None are left.
set(APP_PENDING_EDGES "")
