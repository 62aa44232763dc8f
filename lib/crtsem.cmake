# The display semaphore that dos creates and crt attaches to.
add_library(vexal_crtsem STATIC crtsem/crtsem.cpp)
target_link_libraries(vexal_crtsem PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE vexal_crtsem)
