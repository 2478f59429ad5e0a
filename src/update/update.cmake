# The key that every downloaded update must be signed with: the Base64 text of a
# two-line minisign public-key file. A build setting, so a release can ship its own.
set(PQ_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEM1NEE3RTlEOENCNzZCRQpSV1MrZHN2WTZhZFVUQVdXRlA0RG84VG5FVDFTY3FlYkFWU0oxMk5CNy9VR1doVW5ZcDFsTW52Mgo="
    CACHE STRING "Base64 of the minisign public-key file that update packages must verify against")
configure_file(${CMAKE_CURRENT_LIST_DIR}/updater_key.h.in ${CMAKE_BINARY_DIR}/generated/update/updater_key.h @ONLY)
