# parlune_file_bytes(<var> <file>): the bytes of <file> as the elements of a C array initializer
# ("0x89,0x50,..."), read when the build is configured; a change of the file configures it again.
function(parlune_file_bytes out file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
