#!/usr/bin/python3
# A local RTSP server for tests: a moving test picture as JPEG over RTP at rtsp://127.0.0.1:PORT/live.
# Prints "ready PORT" once it listens; ends by itself after the given number of seconds.
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

Gst.init(None)
lifetime = int(sys.argv[1]) if len(sys.argv) > 1 else 60
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service("0")  # any free port
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch("( videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=15/1 "
                   "! jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26 )")
factory.set_shared(True)
server.get_mount_points().add_factory("/live", factory)
server.attach(None)
print("ready", server.get_bound_port(), flush=True)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(lifetime, loop.quit)
loop.run()
