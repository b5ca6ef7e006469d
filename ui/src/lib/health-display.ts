import type { HealthInfo } from "../api/types";

export type HealthColour = "green" | "red" | "grey";

export interface HealthDisplay {
  text: string;
  colour: HealthColour;
}

export function healthDisplay(health: HealthInfo): HealthDisplay {
  switch (health.status) {
    case "healthy":
      return { text: "Healthy", colour: "green" };
    case "unhealthy":
      return { text: `Unhealthy: ${health.status_reason ?? ""}`, colour: "red" };
    default:
      return { text: "Unknown", colour: "grey" };
  }
}
