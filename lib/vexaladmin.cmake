# Device tokens: the tokens file reader, the detail-file parser and validation.
add_library(vexal_admin STATIC
  vexaladmin/adm_mem.cpp vexaladmin/adm_read.cpp vexaladmin/adm_parse.cpp vexaladmin/adm_val.cpp)
target_link_libraries(vexal_admin PUBLIC vexal_headers vexal_config vexal_log vexal_kmf vexal_printmsg)
target_link_libraries(vexalcommon INTERFACE vexal_admin)
