# Read by CTest after the discovered tests: the test that keeps every core busy on purpose runs
# alone, so that it does not starve the players of the sound-server tests beside it. So does the
# move onto an unheld sink: the recording reopened on the new sink is a few round trips to the
# server, and with the whole suite beside it those can take longer than the step it may lose.
set_tests_properties(LoopbackServer.PutsNoSilenceIntoAToneWhileTheMachineIsLoaded
                     LoopbackServer.StaircaseMovedOntoAnUnheldSinkLosesNoStep PROPERTIES RUN_SERIAL TRUE)
