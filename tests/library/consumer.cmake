# The installed library as another project sees it, run by ctest with cmake -P:
#
#   MODE=install  installs this build into PREFIX and checks what was installed: the
#                 public headers alone, a core library (static and shared) that needs no
#                 cairo (nor libpng) and exports the public interface only, the CMake package.
#   MODE=consumer configures and builds examples/library against PREFIX (LINKAGE static
#                 or shared), runs it on the example data and compares the sizes it
#                 prints with the clusters of the program's result file for the same run.
#   MODE=readme   checks that the README shows examples/library/main.cpp as it is.
#
# Variables: MODE, SOURCE_DIR, BUILD_DIR, PREFIX, WORK_DIR, PROGRAM, LINKAGE, CXX_COMPILER,
# CXX_FLAGS (the flags the library was built with that a consumer must share, such as
# the sanitizers'), BUILD_TYPE.
cmake_minimum_required(VERSION 3.20)

function(fail)
  string(JOIN "" message ${ARGN})
  message(FATAL_ERROR "${message}")
endfunction()

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    fail("${command}: ${status}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
endfunction()

# Each list named holds exactly one installed file.
function(expect_one)
  foreach(file ${ARGN})
    list(LENGTH ${file} count)
    if(NOT count EQUAL 1)
      fail("expected one installed ${file}, found: ${${file}}")
    endif()
  endforeach()
endfunction()

# The dynamic section of an installed file (readelf -d) names a needed library matching
# `pattern` (NEEDS) or none (NEEDS_NOT).
function(expect_needs file mode pattern)
  run_checked(${READELF} -d ${file})
  if(mode STREQUAL "NEEDS" AND NOT run_out MATCHES "${pattern}")
    fail("${file} needs no library matching ${pattern}:\n${run_out}")
  elseif(mode STREQUAL "NEEDS_NOT" AND run_out MATCHES "${pattern}")
    fail("${file} needs a graphics library:\n${run_out}")
  endif()
endfunction()

find_program(READELF readelf REQUIRED)
find_program(NM nm REQUIRED)

if(MODE STREQUAL "readme")
  file(READ ${SOURCE_DIR}/README.md readme)
  file(READ ${SOURCE_DIR}/examples/library/main.cpp example)
  file(READ ${SOURCE_DIR}/examples/library/CMakeLists.txt example_cmake)
  string(FIND "${readme}" "```cpp\n${example}```\n" at)
  if(at LESS 0)
    fail("README.md does not show examples/library/main.cpp as it is (a ```cpp block holding the whole file)")
  endif()
  string(FIND "${readme}" "```cmake\n${example_cmake}```\n" at)
  if(at LESS 0)
    fail("README.md does not show examples/library/CMakeLists.txt as it is (a ```cmake block holding the whole file)")
  endif()
  return()
endif()

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

  # The public headers, and nothing of the sources' own.
  file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/*)
  file(GLOB public RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/darvolune/*.hpp)
  list(SORT headers)
  list(SORT public)
  if(NOT headers STREQUAL public)
    fail("installed headers: ${headers}; expected: ${public}")
  endif()

  file(GLOB_RECURSE core_shared ${PREFIX}/*/libdarvolune.so)
  file(GLOB_RECURSE core_static ${PREFIX}/*/libdarvolune.a)
  file(GLOB_RECURSE plots_shared ${PREFIX}/*/libdarvolune_plots.so)
  file(GLOB_RECURSE config ${PREFIX}/*/darvoluneConfig.cmake)
  expect_one(core_shared core_static plots_shared config)

  # The core needs no graphics library: cairo is not among the shared library's needs,
  # no cairo_ symbol is wanted by the static one, and it is not in the package's core
  # targets. The pictures' shared library does need it (so the check sees such a need
  # where there is one).
  expect_needs(${core_shared} NEEDS_NOT "libcairo|libpng")
  expect_needs(${core_shared} NEEDS "NEEDED")
  expect_needs(${plots_shared} NEEDS "libcairo")
  run_checked(${NM} -u ${core_static})
  if(run_out MATCHES "cairo_|png_")
    fail("${core_static} wants graphics symbols")
  endif()
  get_filename_component(config_dir ${config} DIRECTORY)
  file(READ ${config_dir}/darvoluneTargets.cmake targets)
  if(targets MATCHES "PNG|png|CAIRO|cairo")
    fail("${config_dir}/darvoluneTargets.cmake links a graphics library")
  endif()

  # The installed program links no graphics library: it loads the installed pictures
  # module when it draws, and only then.
  file(GLOB_RECURSE program ${PREFIX}/bin/darvolune)
  file(GLOB_RECURSE module ${PREFIX}/*/darvolune/darvolune-pictures.so)
  expect_one(program module)
  expect_needs(${program} NEEDS_NOT "libcairo|libpng|libpixman")
  expect_needs(${module} NEEDS "libcairo")
  set(drawn ${WORK_DIR}/installed-pictures)
  file(REMOVE_RECURSE ${drawn})
  file(MAKE_DIRECTORY ${drawn})
  file(COPY ${SOURCE_DIR}/examples/ALL_300x40.txt DESTINATION ${drawn})
  run_checked(${program} --threads 2 --plot 1 ${drawn}/ ALL_300x40.txt k 3 2 1)
  foreach(picture k_k3_EMnum2_seed1_ALL_300x40.png k_k3_EMnum2_seed1_ALL_300x40_profiles.png)
    if(NOT EXISTS ${drawn}/${picture})
      fail("the installed program drew no ${picture}:\n${run_out}\n${run_err}")
    endif()
    file(READ ${drawn}/${picture} head LIMIT 4 HEX)
    if(NOT head STREQUAL "89504e47")
      fail("${drawn}/${picture} is no PNG file")
    endif()
  endforeach()

  # The shared library exports the public interface, not the engines behind it.
  run_checked(${NM} -D -C --defined-only ${core_shared})
  foreach(symbol "darvolune::cluster(" "darvolune::estimate(" "darvolune::readDataMatrix(" "darvolune::predict("
                 "darvolune::ThreadPool::forEach(" "darvolune::version()")
    string(FIND "${run_out}" "${symbol}" at)
    if(at LESS 0)
      fail("${core_shared} does not export ${symbol}")
    endif()
  endforeach()
  foreach(symbol "kmeansEngine" "penalizedKmeansEngine" "computeEstimation" "seedRandom")
    string(FIND "${run_out}" "${symbol}" at)
    if(NOT at LESS 0)
      fail("${core_shared} exports the internal ${symbol}")
    endif()
  endforeach()
  return()
endif()

if(NOT MODE STREQUAL "consumer")
  fail("unknown MODE '${MODE}'")
endif()

set(build ${WORK_DIR}/build-${LINKAGE})
file(REMOVE_RECURSE ${build} ${WORK_DIR}/cli-${LINKAGE})
set(shared OFF)
if(LINKAGE STREQUAL "shared")
  set(shared ON)
endif()
run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/library -B ${build} -DCMAKE_PREFIX_PATH=${PREFIX}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  -DCLUSTER_SIZES_SHARED=${shared})
run_checked(${CMAKE_COMMAND} --build ${build} -j2)
set(example ${build}/cluster_sizes)

if(shared)
  expect_needs(${example} NEEDS "libdarvolune\\.so")
endif()

# The program's result for the same run, and the example's sizes.
set(data ${SOURCE_DIR}/examples/ALL_300x40.txt)
file(MAKE_DIRECTORY ${WORK_DIR}/cli-${LINKAGE}/w)
file(COPY ${data} DESTINATION ${WORK_DIR}/cli-${LINKAGE}/w)
foreach(run "3;1;1" "4;0.7;5")
  list(GET run 0 K)
  list(GET run 1 lambda)
  list(GET run 2 seed)
  execute_process(COMMAND ${PROGRAM} 1 w/ ALL_300x40.txt p ${K} 20 ${seed} ${lambda}
    WORKING_DIRECTORY ${WORK_DIR}/cli-${LINKAGE} INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    fail("darvolune 1 w/ ALL_300x40.txt p ${K} 20 ${seed} ${lambda}: ${status}")
  endif()
  file(GLOB result ${WORK_DIR}/cli-${LINKAGE}/w/p_k${K}_*seed${seed}_ALL_300x40.txt)
  file(STRINGS ${result} lines)
  list(REMOVE_AT lines 0)
  set(counts "")
  foreach(group RANGE ${K})
    set(count_${group} 0)
  endforeach()
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[^\t]*\t[^\t]*\t[^\t]*\t([0-9]+)\t")
      fail("${result}: no clustID in '${line}'")
    endif()
    math(EXPR count_${CMAKE_MATCH_1} "${count_${CMAKE_MATCH_1}} + 1")
  endforeach()
  set(expected "300 rows, 40 columns\n")
  math(EXPR last "${K} - 1")
  foreach(group RANGE ${last})
    string(APPEND expected "cluster ${group}: ${count_${group}} rows\n")
  endforeach()
  string(APPEND expected "scattered: ${count_${K}} rows\n")

  if(run STREQUAL "3;1;1")
    run_checked(${example} ${data})  # the example's defaults
  else()
    run_checked(${example} ${data} ${K} ${lambda} ${seed})
  endif()
  if(NOT run_out STREQUAL expected)
    fail("cluster_sizes (${LINKAGE}, K ${K}, lambda ${lambda}, seed ${seed}) printed\n${run_out}\nexpected\n${expected}")
  endif()
endforeach()
