/*
 * Fills the client table with the real client entry points and makes it the one SimApi points at
 * until a test puts its own in place.
 */
#include "app/sim_api.h"

// Filled by position: the entries must follow the order of SimConnectApi's members.
const SimConnectApi kRealSimConnectApi = {
    &SimConnect_Open,
    &SimConnect_SubscribeToSystemEvent,
    &SimConnect_AddToDataDefinition,
    &SimConnect_SetDataOnSimObject,
    &SimConnect_RequestDataOnSimObject,
    &SimConnect_MapClientEventToSimEvent,
    &SimConnect_AddClientEventToNotificationGroup,
    &SimConnect_SetNotificationGroupPriority,
    &SimConnect_MapInputEventToClientEvent,
    &SimConnect_SetInputGroupState,
    &SimConnect_SetInputGroupPriority,
    &SimConnect_GetNextDispatch,
    &SimConnect_Close,
};

const SimConnectApi* SimApi = &kRealSimConnectApi;
