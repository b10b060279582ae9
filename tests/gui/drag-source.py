#!/usr/bin/python3
# A drag source for the drop check: a small GTK window at the screen's top
# left whose label drags the given files as text/uri-list.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]
win = Gtk.Window(title="drag source")
win.move(0, 0)
win.set_default_size(120, 60)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris(uris))
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()
print("source ready", flush=True)
Gtk.main()
