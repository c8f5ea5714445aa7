#pragma once
// The notification centre as a process of its own, for the restart tests: it reads its schedule
// file (KR_ALARMS_SCHEDULE), listens on the session bus and shows whatever is due until it is
// stopped. "ready" on standard output says it has loaded the schedule.
inline constexpr const char* kCentreChildVariable = "KR_ALARMS_CENTRE_CHILD";
inline constexpr const char* kCentreScheduleVariable = "KR_ALARMS_SCHEDULE";

int runCentreChild();
