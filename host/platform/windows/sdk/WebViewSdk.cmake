# The web-view runtime's SDK for the Windows build, restored at configure
# time by the .NET client into <build>/webview-sdk (nothing of it is in the
# repository). Gives:
#   varnholt_webview_sdk          INTERFACE target: the SDK's native headers
#   VARNHOLT_WEBVIEW_LOADER_DLL   the x64 loader DLL, shipped beside the program
#   varnholt_webview_loader       custom target copying that DLL to <build>/bin
set(VARNHOLT_WEBVIEW_SDK_VERSION 1.0.3719.77)
set(webview_sdk_dir ${CMAKE_BINARY_DIR}/webview-sdk)
set(webview_sdk_package ${webview_sdk_dir}/packages/microsoft.web.webview2/${VARNHOLT_WEBVIEW_SDK_VERSION})
set(webview_sdk_native ${webview_sdk_package}/build/native)

# The project file is generated in the build tree, so the client's own files
# (obj/) land there too, not in the sources.
configure_file(${CMAKE_CURRENT_LIST_DIR}/WebViewSdk.csproj ${webview_sdk_dir}/WebViewSdk.csproj @ONLY)

# Restored once per version: a later configure reuses the package folder
# without asking the registry.
if(NOT EXISTS ${webview_sdk_native}/x64/WebView2Loader.dll)
  find_program(DOTNET_EXECUTABLE dotnet)
  if(NOT DOTNET_EXECUTABLE)
    message(FATAL_ERROR "The Windows build needs the .NET SDK's `dotnet` client to restore the web-view SDK "
      "(Microsoft.Web.WebView2 ${VARNHOLT_WEBVIEW_SDK_VERSION}); it is not on PATH.")
  endif()
  message(STATUS "Restoring Microsoft.Web.WebView2 ${VARNHOLT_WEBVIEW_SDK_VERSION} into ${webview_sdk_dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
      DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
      ${DOTNET_EXECUTABLE} restore ${webview_sdk_dir}/WebViewSdk.csproj --packages ${webview_sdk_dir}/packages
    WORKING_DIRECTORY ${webview_sdk_dir}
    RESULT_VARIABLE restore_result
    OUTPUT_VARIABLE restore_output
    ERROR_VARIABLE restore_output
  )
  if(NOT restore_result EQUAL 0 OR NOT EXISTS ${webview_sdk_native}/x64/WebView2Loader.dll)
    message(FATAL_ERROR "Restoring the web-view SDK failed (dotnet restore exited ${restore_result}):\n${restore_output}")
  endif()
endif()

# The SDK's header includes "EventToken.h"; mingw-w64 ships it as
# eventtoken.h, and the build machine's file names are case-sensitive.
set(webview_sdk_shim ${webview_sdk_dir}/shim)
file(MAKE_DIRECTORY ${webview_sdk_shim})
file(CONFIGURE OUTPUT ${webview_sdk_shim}/EventToken.h
  CONTENT "// mingw-w64 names this header in lower case.\n#include <eventtoken.h>\n")

add_library(varnholt_webview_sdk INTERFACE)
target_include_directories(varnholt_webview_sdk SYSTEM INTERFACE ${webview_sdk_native}/include ${webview_sdk_shim})

set(VARNHOLT_WEBVIEW_LOADER_DLL ${webview_sdk_native}/x64/WebView2Loader.dll)
# The tests build a stand-in runtime from the same header.
set(VARNHOLT_WEBVIEW_SDK_HEADER ${webview_sdk_native}/include/WebView2.h)
set(webview_loader_copy ${CMAKE_BINARY_DIR}/bin/WebView2Loader.dll)
add_custom_command(
  OUTPUT ${webview_loader_copy}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VARNHOLT_WEBVIEW_LOADER_DLL} ${webview_loader_copy}
  DEPENDS ${VARNHOLT_WEBVIEW_LOADER_DLL}
  COMMENT "Placing the web-view loader beside the program"
  VERBATIM
)
add_custom_target(varnholt_webview_loader DEPENDS ${webview_loader_copy})
