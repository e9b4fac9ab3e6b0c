# Included by CTest after the discovered-tests file: one lock for every
# settings test, since they all touch the same registry key.
foreach(t IN LISTS mlsettings_test_TESTS)
  set_tests_properties("${t}" PROPERTIES RESOURCE_LOCK zv_moonlight_registry)
endforeach()
