# Settings, directories, home directory and privileges.
add_library(vexal_vxlenv STATIC vxlenv/settings.cpp vxlenv/privs.cpp)
target_link_libraries(vexal_vxlenv PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE vexal_vxlenv)
