/*
 * Chooses what CreateGameControllerService builds: the factory installed through
 * SetGameControllerServiceFactory, kept under one mutex, or else the system's own service.
 */
#include "platform/game_controller.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex factoryLock;
GameControllerServiceFactory installedFactory;

} // namespace

ControllerResult CreateGameControllerService(std::unique_ptr<GameControllerService>* service) {
    GameControllerServiceFactory factory;
    {
        std::lock_guard<std::mutex> hold(factoryLock);
        // The factory is copied under the lock and called after it is released, so a factory that
        // installs another one does not deadlock.
        factory = installedFactory;
    }
    if (factory) {
        return factory(service);
    }
    return CreateSystemGameControllerService(service);
}

GameControllerServiceFactory SetGameControllerServiceFactory(GameControllerServiceFactory factory) {
    std::lock_guard<std::mutex> hold(factoryLock);
    return std::exchange(installedFactory, std::move(factory));
}

} // namespace platform
