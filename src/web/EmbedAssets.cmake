# cmake -DMANIFEST=<file> -DOUT=<file.cpp> -P EmbedAssets.cmake
# Each manifest line is "<url path>|<content type>|<file>"; the output defines
# kestrano::web::FindAsset over those files' bytes.
file(STRINGS "${MANIFEST}" lines)
set(arrays "")
set(table "")
set(i 0)
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 url)
  list(GET parts 1 type)
  list(GET parts 2 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char a${i}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${url}\", \"${type}; charset=utf-8\", {reinterpret_cast<const char*>(a${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by EmbedAssets.cmake; do not edit.
#include \"web/Assets.h\"

#include <iterator>

namespace kestrano::web {
namespace {
${arrays}
const Asset kAssets[] = {
${table}};
} // namespace

const Asset* FindAsset(std::string_view path) {
    for (const Asset& a : kAssets)
        if (a.path == path)
            return &a;
    return nullptr;
}

} // namespace kestrano::web
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
