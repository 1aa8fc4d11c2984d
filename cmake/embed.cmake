# Writes a C++ source that holds files as byte arrays:
#   cmake -DOUTPUT=out.cpp -DNAMESPACE=ns -DFILES="name1=path1;name2=path2" -P embed.cmake
# Each name becomes `const std::vector<uint8_t>& name()`.
set(text "// Written by the build from its files; not edited by hand.\n#include <cstdint>\n#include <vector>\n\nnamespace ${NAMESPACE} {\n")
foreach(entry ${FILES})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "\nconst std::vector<uint8_t>& ${name}() {\n  static const std::vector<uint8_t> bytes = {${bytes}};\n  return bytes;\n}\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}" "${text}")
