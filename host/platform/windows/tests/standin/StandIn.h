#pragma once

// The stand-in web-view runtime that the Windows tests build as
// WebView2Loader.dll and place beside the real program. It plays the runtime
// (environment, controller, web view, settings, resource filter, messages,
// process failures) and the page inside it, records what the program asks of
// it, and takes orders from the test over two named pipes:
//   \\.\pipe\<VARNHOLT_STANDIN_PIPE>-orders   one JSON object a line, to it
//   \\.\pipe\<VARNHOLT_STANDIN_PIPE>-replies  one JSON object a line, back
// Every order carries "rid", echoed by its reply. Orders:
//   {"op":"state"}                      what the program did so far
//   {"op":"request","url":U,"source":S}  U is asked for by the page's document
//                                       (S "document", the default), a frame of
//                                       another origin in it ("frame") or a
//                                       worker ("service_worker",
//                                       "shared_worker"); the program's filters
//                                       decide whether it reaches the network
//   {"op":"go","url":U}                 the page follows a plain link to U
//   {"op":"open_window","url":U}        the page asks for a new window at U
//   {"op":"drop","url":U}               U is dropped onto the view
//   {"op":"post","source":S,"text":T,"await":N,"wait_ms":M}
//                                       the page at S posts T and waits up to
//                                       M ms for the answer of call id N
//   {"op":"resize","width":W,"height":H}  the operator drags the frame
//   {"op":"dpi","dpi":D}                the window moves to a D-dpi monitor
//   {"op":"activate"}                  the operator switches away and back
//   {"op":"crash","process":P}          the page's process dies, or with P
//                                       "browser" the whole runtime's
//   {"op":"close"}                      the operator closes the window
// With VARNHOLT_STANDIN_REFUSE_ENVIRONMENT set, the environment is refused
// (E_ACCESSDENIED) once the orders' pipes are up.
// With VARNHOLT_STANDIN_HOLD_CONTROLLER set, the controller is never made:
// it stays pending until the window is closed, and then fails with E_ABORT.
// The state's "browser" is the newest environment's browser process:
// "running", "shutting down" (its last web view closed, or its environment
// let go of without one; a thread of the stand-in's own serves it for a few
// seconds more) or "ended". Its "kept_handlers" and "kept_streams" count the
// program's event handlers (removed, or released when the view closed) and
// response contents (when the response went) that the runtime's last release
// did not free: the program still held a reference. Unloaded by the program while a thread of it
// still runs, the stand-in says so on the program's standard error.
