# Message catalogues: reader, domain stack and formatter.
add_library(vexal_kmf STATIC kmf/catalogue.cpp kmf/domains.cpp kmf/format.cpp)
target_link_libraries(vexal_kmf PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE vexal_kmf)
