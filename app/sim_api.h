#pragma once

// The client entry points the application calls, gathered in one table so
// that tests can record the application's requests and feed it messages. The
// program itself always goes through the real client.

#include "simconnect/simconnect.h"

struct SimConnectApi {
    decltype(&SimConnect_Open) open;
    decltype(&SimConnect_SubscribeToSystemEvent) subscribeToSystemEvent;
    decltype(&SimConnect_AddToDataDefinition) addToDataDefinition;
    decltype(&SimConnect_SetDataOnSimObject) setDataOnSimObject;
    decltype(&SimConnect_RequestDataOnSimObject) requestDataOnSimObject;
    decltype(&SimConnect_MapClientEventToSimEvent) mapClientEventToSimEvent;
    decltype(&SimConnect_AddClientEventToNotificationGroup) addClientEventToNotificationGroup;
    decltype(&SimConnect_SetNotificationGroupPriority) setNotificationGroupPriority;
    decltype(&SimConnect_MapInputEventToClientEvent) mapInputEventToClientEvent;
    decltype(&SimConnect_SetInputGroupState) setInputGroupState;
    decltype(&SimConnect_SetInputGroupPriority) setInputGroupPriority;
    decltype(&SimConnect_GetNextDispatch) getNextDispatch;
    decltype(&SimConnect_Close) close;
};

extern const SimConnectApi kRealSimConnectApi;

// The table in use; the real client unless a test has put its own in place.
extern const SimConnectApi* SimApi;
