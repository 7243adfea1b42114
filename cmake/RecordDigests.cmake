# Writes the SHA-256 of each check program to OUTPUT, one "SHA256  name" line each, so that a
# runner can tell a program that changed since it was built. Run as: cmake -DOUTPUT=file
# -DPROGRAMS=path;path -P RecordDigests.cmake
set(lines "")
foreach(program IN LISTS PROGRAMS)
  file(SHA256 "${program}" digest)
  get_filename_component(name "${program}" NAME)
  string(APPEND lines "${digest}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${lines}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
