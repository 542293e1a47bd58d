# The input helper's control port is fixed (127.0.0.1:27183); every suite that
# binds it takes this lock.
list(APPEND VORNA_TEST_PROPERTIES RESOURCE_LOCK vorna_port_27183)
