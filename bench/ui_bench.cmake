# The window against the private servers (press to request, event-loop gaps).
if(TARGET vantrel_testenv)
    add_executable(vantrel_ui_bench ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
    target_link_libraries(vantrel_ui_bench PRIVATE vantrel_app vantrel_testenv Qt6::Test
                          benchmark::benchmark vantrel_options)
endif()
