# Renders one role's page from a page template of this folder:
#   cmake -DTEMPLATE=<x.html.in> -DOUTPUT=<page.html> -DROLE=dealer|station -P render-page.cmake
# Lines starting "<!--#" are notes on the template and are left out. "@ROLE_NAME@" becomes
# the role's name as the pages show it. A line starting "<!--station-->" or "<!--dealer-->"
# is kept, without the marker, for that role only. Nothing else changes: the
# output is the template's bytes otherwise.
if(ROLE STREQUAL "dealer")
  set(role_name "经销商")
  set(other "station")
elseif(ROLE STREQUAL "station")
  set(role_name "服务站")
  set(other "dealer")
else()
  message(FATAL_ERROR "render-page: ROLE is dealer or station, not '${ROLE}'")
endif()

file(READ "${TEMPLATE}" page)
string(REGEX REPLACE "<!--#[^\n]*\n" "" page "${page}")
string(REGEX REPLACE "<!--${other}-->[^\n]*\n" "" page "${page}")
string(REPLACE "<!--${ROLE}-->" "" page "${page}")
string(REPLACE "@ROLE_NAME@" "${role_name}" page "${page}")
if(page MATCHES "@ROLE_NAME@|<!--(dealer|station|#)")
  message(FATAL_ERROR "render-page: ${TEMPLATE} left a marker the renderer does not know")
endif()
file(WRITE "${OUTPUT}" "${page}")
