# Removes every file of an install manifest, then the programs' own
# directories (share/doc/vorn/examples and the like) that are left empty;
# shared ones (share/man/man1, share/terminfo/v) stay.
#   cmake -DMANIFEST=install_manifest.txt -DPREFIX=/usr/local -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "no install manifest at ${MANIFEST}: nothing was installed")
endif()
file(STRINGS "${MANIFEST}" files)
# Only directories below the installed prefix are considered, and only
# those named after a program or inside one.
set(root "$ENV{DESTDIR}${PREFIX}")
set(dirs)
foreach(f ${files})
  set(path "$ENV{DESTDIR}${f}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  list(APPEND dirs "${dir}")
endforeach()
# A parent is tried after its children; one that still holds something
# stays.
list(REMOVE_DUPLICATES dirs)
while(dirs)
  list(POP_FRONT dirs dir)
  string(FIND "${dir}/" "${root}/" at)
  if(NOT at EQUAL 0)
    continue()
  endif()
  string(LENGTH "${root}" length)
  string(SUBSTRING "${dir}" ${length} -1 below)
  if(NOT below MATCHES "/(vorn|quarvel)(/|$)")
    continue()
  endif()
  file(GLOB left "${dir}/*" "${dir}/.*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    message(STATUS "Removing ${dir}/")
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(parent "${dir}" DIRECTORY)
    list(APPEND dirs "${parent}")
  endif()
endwhile()
