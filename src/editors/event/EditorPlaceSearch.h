#pragma once
// The place search of an editor's head: a location entry over the head's location field, its
// values tied both ways to the editor's locationTitle, locationDescription and
// locationCoordinates. The editor core keeps the address field; the entry only searches, and a
// pick reaches the editor through the ties. The live position search ends when the field hides
// (the popover closed) and when the editor goes.
//
// Each editor gets a place client of its own (the service address and key are read when the
// editor opens); the position comes from one process-wide source over the platform's location
// manager. Tests replace both.
//
// Main thread.
#include "editors/fields/EditorLocationEntry.h"

#include <functional>
#include <memory>

class KRDCalendarItemEditorController;
class EditorLocationSource;
class PlaceSearchClient;

namespace EditorPlaceSearch {

using ClientMaker = std::function<std::unique_ptr<PlaceSearchClient>()>;
// Replaces the maker of each editor's place client; empty puts back the web service's.
void setClientMaker(ClientMaker maker);
// Replaces the position source (not owned); null puts back the process-wide one.
void setLocationSource(EditorLocationSource* source);

// Makes the entry over the field; the editor owns it (and its client).
EditorLocationEntry* attach(KRDCalendarItemEditorController& editor, KRDTextFieldWithAutocomplete* field);

} // namespace EditorPlaceSearch
