#pragma once
// What the Dock calls on a tile plug-in. The plug-in's root object (made by QPluginLoader with its
// default constructor) implements this interface.
#include "platform/docktile/DockTile.h"

#include <QtPlugin>

#include <memory>

namespace platform {

class DockTilePlugIn {
public:
    virtual ~DockTilePlugIn() = default;
    // The application's tile, or nullptr when the Dock takes it back.
    virtual void setDockTile(std::shared_ptr<DockTile> tile) = 0;
};

} // namespace platform

#define KRDockTilePlugIn_iid "com.trelmont.corvane.DockTilePlugIn/1.0"
Q_DECLARE_INTERFACE(platform::DockTilePlugIn, KRDockTilePlugIn_iid)
