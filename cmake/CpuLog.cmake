# Included with -DCMAKE_PROJECT_INCLUDE=cmake/CpuLog.cmake: every compile, link and custom step
# (moc, rcc) runs under scripts/cpu-log-step.sh, which appends its CPU time to $KR_CPU_LOG.
set(_kr_cpu_log ${CMAKE_CURRENT_LIST_DIR}/../scripts/cpu-log-step.sh)
set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE ${_kr_cpu_log})
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK ${_kr_cpu_log})
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM ${_kr_cpu_log})
