# The filter: a static library of its sources (so white-box tests link exactly what ships)
# and the DLL built from it with the module's class factory, exports and resources.
# The one list of the filter's sources: the filter library and its trace-on twin for the trace
# tests are built from it.
set(TARVELO_FILTER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/property_page.cpp ${CMAKE_CURRENT_LIST_DIR}/quality_page.cpp ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resampler_inpin.cpp ${CMAKE_CURRENT_LIST_DIR}/resampler_negotiation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resampler_outpin.cpp ${CMAKE_CURRENT_LIST_DIR}/resampler_streaming.cpp
    ${CMAKE_CURRENT_LIST_DIR}/user_defaults.cpp ${CMAKE_CURRENT_LIST_DIR}/wave_media_type.cpp
    CACHE INTERNAL "the filter's sources")

add_library(tarvelo_filter STATIC ${TARVELO_FILTER_SOURCES})
target_include_directories(tarvelo_filter PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tarvelo_filter PUBLIC tarvelo_baseclasses tarvelo_regulator tarvelo_media_type_checks tarvelo_convert tarvelo_trace
    strmiids ole32 oleaut32 uuid ksguid advapi32)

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
