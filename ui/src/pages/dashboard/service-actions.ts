export type ServiceAction = "start" | "stop" | "restart";

interface ActionTexts {
  title: (label: string) => string;
  text: (label: string) => string;
  confirm: string;
  destructive: boolean;
}

export const actionTexts: Record<ServiceAction, ActionTexts> = {
  start: {
    title: (label) => `Start ${label}?`,
    text: (label) =>
      `Are you sure you want to start the ${label} service? This will initialize the service and make it available.`,
    confirm: "Start Service",
    destructive: false,
  },
  stop: {
    title: (label) => `Stop ${label}?`,
    text: (label) =>
      `Are you sure you want to stop the ${label} service? This will terminate the running process and make the service unavailable.`,
    confirm: "Stop Service",
    destructive: true,
  },
  restart: {
    title: (label) => `Restart ${label}?`,
    text: (label) =>
      `Are you sure you want to restart the ${label} service? This will stop and then start the service, causing a brief interruption.`,
    confirm: "Restart Service",
    destructive: true,
  },
};
