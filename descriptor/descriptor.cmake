# Placeholder until the page embedding lands.
add_library(pq_descriptor INTERFACE)
