# Programs on the simulated air, for trying the mesh by hand and for the
# suites that run several processes:
#   sorvane-phone       a phone stand-in: a peripheral running the mesh router
#   sorvane-radio-node  one desktop radio driven through stdin and stdout
if(NOT SORVANE_FUZZ)
  sorvane_program(sorvane-phone
    SOURCES tools/phone.cpp
    DEPS sorvane_sim sorvane_ble sorvane_router sorvane_frames sorvane_identity)

  sorvane_program(sorvane-radio-node
    SOURCES tools/radio_node.cpp
    DEPS sorvane_ble sorvane_sim)
endif()
