/*
 * Captures the screens into QImages and turns an image into the PNG writer's pixel form. The
 * desktop grab paints each screen's own grab at its offset in the rectangle that unites all
 * screens. The active-window grab asks the X server, through the Qt xcb connection, for the root
 * window's _NET_ACTIVE_WINDOW property and its window's absolute rectangle. It then crops a fresh
 * desktop grab to that rectangle, clipped to the desktop, or returns the whole desktop when there
 * is no rectangle.
 */
#include "dialogs/ScreenGrab.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace dz {

namespace {
// The bounding rectangle of every screen.
QRect DesktopRect() {
  QRect all;
  // Uniting a null rectangle with a geometry gives that geometry; with no screens the result stays
  // empty.
  for (const QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
  return all;
}
}  // namespace

QImage GrabDesktop() {
  const QRect all = DesktopRect();
  if (all.isEmpty()) return {};
  // The black fill shows wherever screens of unequal size leave gaps in the bounding rectangle.
  QImage desktop(all.size(), QImage::Format_RGB32);
  desktop.fill(Qt::black);
  QPainter painter(&desktop);
  for (QScreen* screen : QGuiApplication::screens())
    painter.drawPixmap(screen->geometry().topLeft() - all.topLeft(), screen->grabWindow(0));
  return desktop;
}

namespace {
// The rectangle, in desktop coordinates, of the window _NET_ACTIVE_WINDOW names; empty
// without an X11 connection, a window manager that sets it, or a live window.
QRect ActiveWindowRect() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return {};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char* name = "_NET_ACTIVE_WINDOW";
  // With only_if_exists set, the atom is not created; if the server never had it, the reply holds
  // XCB_ATOM_NONE.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr);
  if (!atom) return {};
  const xcb_atom_t active = atom->atom;
  std::free(atom);
  if (active == XCB_ATOM_NONE) return {};
  xcb_get_property_reply_t* property =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, active, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
  xcb_window_t window = XCB_WINDOW_NONE;
  if (property && xcb_get_property_value_length(property) >= 4)
    std::memcpy(&window, xcb_get_property_value(property), sizeof window);
  std::free(property);
  if (window == XCB_WINDOW_NONE) return {};
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  // The geometry's position is relative to the parent. Translating the window's (0, 0) to the root
  // gives its absolute origin instead.
  xcb_translate_coordinates_reply_t* origin =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
  QRect rect;
  if (geometry && origin) rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  std::free(geometry);
  std::free(origin);
  return rect;
}
}  // namespace

QImage GrabActiveWindow() {
  const QRect all = DesktopRect();
  // Intersecting with the desktop keeps only the visible part of a window that lies partly
  // off-screen.
  const QRect active = ActiveWindowRect().intersected(all);
  const QImage desktop = GrabDesktop();
  if (active.isEmpty()) return desktop;
  // Moves the rectangle from desktop coordinates into the image's own coordinates, which start at
  // the union's top-left.
  return desktop.copy(active.translated(-all.topLeft()));
}

TScreenshot ScreenshotOf(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  // Every dimension is at least 1, so a null image still gives a 1x1 blank screenshot.
  TScreenshot shot = TScreenshot::Blank(std::max(1, rgb.width()), std::max(1, rgb.height()));
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    // The mask drops the top byte of each RGB32 pixel and leaves 0xRRGGBB.
    for (int x = 0; x < rgb.width(); ++x) shot.Set(x, y, row[x] & 0xFFFFFF);
  }
  return shot;
}

}  // namespace dz
