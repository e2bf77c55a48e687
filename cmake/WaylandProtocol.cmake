# velamira_wayland_protocol(XML DIR STEM): the client header and code of the
# Wayland protocol XML, made by wayland-scanner into DIR as
# STEM-client-protocol.h and STEM-protocol.c (the latter to add to a target's
# sources, DIR to its include directories).
function(velamira_wayland_protocol xml dir stem)
  if(NOT VELAMIRA_WAYLAND_SCANNER)
    find_program(VELAMIRA_WAYLAND_SCANNER wayland-scanner REQUIRED)
  endif()
  add_custom_command(
    OUTPUT ${dir}/${stem}-client-protocol.h ${dir}/${stem}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VELAMIRA_WAYLAND_SCANNER} client-header ${xml} ${dir}/${stem}-client-protocol.h
    COMMAND ${VELAMIRA_WAYLAND_SCANNER} private-code ${xml} ${dir}/${stem}-protocol.c
    DEPENDS ${xml})
endfunction()
