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
//   {"op":"request","url":U}            the page asks the content origin for U
//   {"op":"post","source":S,"text":T,"await":N,"wait_ms":M}
//                                       the page at S posts T and waits up to
//                                       M ms for the answer of call id N
//   {"op":"resize","width":W,"height":H}  the operator drags the frame
//   {"op":"dpi","dpi":D}                the window moves to a D-dpi monitor
//   {"op":"crash"}                      the page's process dies
//   {"op":"close"}                      the operator closes the window
