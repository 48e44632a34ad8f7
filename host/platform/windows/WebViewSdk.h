#pragma once

// The web-view runtime's SDK header, as the Windows sources include it.
#include <windows.h>

#include <WebView2.h>
