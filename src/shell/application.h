#pragma once

/// The tray application: `tavrin` with no arguments.
namespace Application {

/// Starts the application, or hands over to the one already running; the exit code.
int main(int argc, char **argv);

} // namespace Application
