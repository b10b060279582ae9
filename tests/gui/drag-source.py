#!/usr/bin/python3
# A drag source for the drop check: a small GTK window at the screen's top
# left whose label drags the given files as text/uri-list. Prints "source
# ready" once shown, and "drag begun" and "drag ended" as a drag starts and
# ends.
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
box.connect("drag-begin", lambda w, ctx: print("drag begun", flush=True))
box.connect("drag-end", lambda w, ctx: print("drag ended", flush=True))
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()
print("source ready", flush=True)
Gtk.main()
