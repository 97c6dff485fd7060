# Read by CTest after the discovered tests: the test that keeps every core busy on purpose runs
# alone, so that it does not starve the players of the sound-server tests beside it.
set_tests_properties(LoopbackServer.PutsNoSilenceIntoAToneWhileTheMachineIsLoaded
                     PipeWire.LoopbackServer.PutsNoSilenceIntoAToneWhileTheMachineIsLoaded
                     PROPERTIES RUN_SERIAL TRUE)
