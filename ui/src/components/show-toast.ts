import { toast } from "sonner";
import type { ToastMessage } from "../pages/dashboard/health-toast";

export function showToast({ kind, text }: ToastMessage): void {
  toast[kind](text);
}
