# The filter: a static library of its sources (so white-box tests link exactly what ships)
# and the DLL built from it with the module's class factory, exports and resources.
file(GLOB FILTER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM FILTER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_regulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media_type_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module.cpp)

add_library(tarvelo_filter STATIC ${FILTER_SOURCES})
target_include_directories(tarvelo_filter PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tarvelo_filter PUBLIC tarvelo_baseclasses tarvelo_regulator tarvelo_media_type_checks tarvelo_convert tarvelo_trace
    strmiids ole32 oleaut32 uuid ksguid)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/module.cpp)
    add_library(tarvelo_resampler_ax SHARED
        ${CMAKE_CURRENT_LIST_DIR}/module.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tarvelo_resampler.def
        ${CMAKE_CURRENT_LIST_DIR}/resampler.rc)
    target_link_libraries(tarvelo_resampler_ax PRIVATE tarvelo_filter)
    target_link_options(tarvelo_resampler_ax PRIVATE -Wl,--enable-stdcall-fixup)
    set_target_properties(tarvelo_resampler_ax PROPERTIES
        OUTPUT_NAME TarveloResampler PREFIX "" SUFFIX ".ax")
    tarvelo_add_version_resource(tarvelo_resampler_ax "Tarvelo Audio Resampler DirectShow filter"
        "TarveloResampler.ax")
endif()
