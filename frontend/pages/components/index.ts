export { Button, type ButtonProps, type ButtonVariant, type ControlSize } from './Button';
export { Switch, type SwitchProps } from './Switch';
export { NeuInput, type NeuInputProps } from './NeuInput';
export { Card, type CardProps } from './Card';
export { Alert, type AlertProps, type AlertType } from './Alert';
export { OptionCard, type OptionCardProps } from './OptionCard';
export { Modal, type ModalProps } from './Modal';
export { PortalModal } from './PortalModal';
